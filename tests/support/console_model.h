// An ANSI console of any size as far as the program drives it: cursor moves, save and
// restore, colours (kept for each byte written), clear, CR, LF (scrolling on the bottom
// row) and bytes written one column each (a Shift-JIS character takes two columns, as on
// the DOS screen). Enough for tests to read back where the program put things; anything
// else it is sent fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace com1vask::testing {

class ConsoleModel {
 public:
  struct Cursor {
    int row, col;
    std::string sgr;
    bool operator==(const Cursor&) const = default;
  };

  explicit ConsoleModel(int rows = 25, int cols = 80) : rows_(rows), cols_(cols) { clear(); }

  void feed(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) ++j;
        if (j == bytes.size()) break;
        control(bytes.substr(i + 2, j - i - 2), bytes[j]);
        i = j;
      } else if (b == '\r') {
        col_ = 1;
      } else if (b == '\n') {
        line_feed();
      } else {
        if (col_ > cols_) {
          col_ = 1;
          line_feed();
        }
        text_[row_ - 1][col_ - 1] = static_cast<char>(b);
        colour_[row_ - 1][col_ - 1] = sgr_;
        ++col_;
      }
    }
  }

  // Row `r` (from 1) as the bytes written there, trailing blanks dropped.
  std::string row(int r) const {
    std::string s = text_[r - 1];
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  }
  // The colour (the parameters of the last "\e[...m") that the byte at row `r`, column `c`
  // was written in; empty where nothing was written since the last clear.
  const std::string& sgr_at(int r, int c) const { return colour_[r - 1][c - 1]; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  const std::string& sgr() const { return sgr_; }
  Cursor cursor() const { return {row_, col_, sgr_}; }
  int scrolls() const { return scrolls_; }
  // The cursor and colour just after every restore, in order.
  const std::vector<Cursor>& restores() const { return restores_; }

 private:
  void clear() {
    text_.assign(rows_, std::string(cols_, ' '));
    colour_.assign(rows_, std::vector<std::string>(cols_));
    row_ = col_ = 1;
  }
  void line_feed() {
    if (row_ < rows_) {
      ++row_;
      return;
    }
    text_.erase(text_.begin());
    text_.push_back(std::string(cols_, ' '));
    colour_.erase(colour_.begin());
    colour_.push_back(std::vector<std::string>(cols_));
    ++scrolls_;
  }
  void control(std::string_view params, char final) {
    switch (final) {
      case 'H': {
        std::size_t semi = params.find(';');
        row_ = params.empty() ? 1 : std::stoi(std::string(params.substr(0, semi)));
        col_ = semi == std::string_view::npos ? 1 : std::stoi(std::string(params.substr(semi + 1)));
        break;
      }
      case 's': saved_row_ = row_, saved_col_ = col_; break;
      case 'u':
        row_ = saved_row_, col_ = saved_col_;
        restores_.push_back(cursor());
        break;
      case 'm': sgr_ = std::string(params); break;
      case 'J': clear(); break;
      default: ADD_FAILURE() << "unexpected console control " << final;
    }
  }

  int rows_, cols_;
  std::vector<std::string> text_;
  std::vector<std::vector<std::string>> colour_;
  int row_ = 1, col_ = 1, saved_row_ = 1, saved_col_ = 1, scrolls_ = 0;
  std::string sgr_;
  std::vector<Cursor> restores_;
};

}  // namespace com1vask::testing

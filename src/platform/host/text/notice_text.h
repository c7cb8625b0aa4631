// Texts for the user, gathered until taken: "; " between them. A link's notices, the files'
// and the shared socket's are gathered this way until the host loop shows them.
//
// Bounded: while nobody takes them (a child shell has the terminal) at most kMaxTexts are
// kept, each cut to kMaxLength; the rest are counted and told as "and N more".
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace com1vask::host {

class NoticeText {
 public:
  static constexpr std::size_t kMaxTexts = 8;
  static constexpr std::size_t kMaxLength = 240;

  void add(const std::string& text) {
    if (text.empty()) return;
    if (texts_ >= kMaxTexts) {
      ++more_;
      return;
    }
    if (!text_.empty()) text_ += "; ";
    std::size_t length = text.size();
    if (length > kMaxLength) {
      length = kMaxLength;
      while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;  // whole characters
    }
    text_.append(text, 0, length);
    ++texts_;
  }
  std::string take() {
    if (more_ > 0) text_ += "; and " + std::to_string(more_) + " more";
    texts_ = 0;
    more_ = 0;
    return std::exchange(text_, {});
  }

 private:
  std::string text_;
  std::size_t texts_ = 0;
  std::size_t more_ = 0;
};

}  // namespace com1vask::host

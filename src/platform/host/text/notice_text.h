// Texts for the user, gathered until taken: "; " between them. A link's notices, the files'
// and the shared socket's are gathered this way until the host loop shows them.
#pragma once

#include <string>
#include <utility>

namespace com1vask::host {

class NoticeText {
 public:
  void add(const std::string& text) {
    if (text.empty()) return;
    if (!text_.empty()) text_ += "; ";
    text_ += text;
  }
  std::string take() { return std::exchange(text_, {}); }

 private:
  std::string text_;
};

}  // namespace com1vask::host

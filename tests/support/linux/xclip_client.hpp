#pragma once
// xclip, an independent X client, on a test's display: it copies text (then serves it in the
// background until another client takes the clipboard or the display ends) and pastes it.

#include <chrono>
#include <functional>
#include <string>

namespace ov {

class XclipClient {
  public:
    explicit XclipClient(std::string display);
    ~XclipClient();
    XclipClient(const XclipClient&) = delete;
    XclipClient& operator=(const XclipClient&) = delete;

    // Takes the CLIPBOARD selection with this text, offered as target (only).
    void copy(const std::string& text, const std::string& target = "UTF8_STRING");
    // The CLIPBOARD selection's text as target; empty when nobody serves it.
    std::string paste(const std::string& target = "UTF8_STRING") const;
    // Pastes until the text is want or the time is up; the last text pasted.
    std::string pasteUntil(const std::string& want,
                           std::chrono::milliseconds wait = std::chrono::seconds(10)) const;

  private:
    std::string run(const std::string& arguments) const;

    std::string display_;
    std::string file_;
};

}  // namespace ov

// The program's files on the host: a name opens a host file (relative to the working
// directory, the name used as the program gave it); "PRN" (also "PRN:", "LPT1", "LPT1:", in
// any case, as DOS has them) opens the printer target, or fails when there is none.
// Modes: "a" appends, "w" truncates (a "t" or "b" after it is accepted); reading is not
// offered. What the streams write reaches the sink unchanged: the text conversion and the
// buffering are the DOS streams' own.
//
// A file removed while open (itself, or its directory) is told once (take_notice) at the
// next write, and made again under its name where it can be, so what follows is kept.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/host/text/notice_text.h"
#include "platform/services.h"

namespace com1vask::host {

class PrinterTarget;

// A host file descriptor as a sink; owns and closes it. With a name and a notice, a file
// removed while open is told there and made again.
class FdSink final : public platform::ByteSink {
 public:
  explicit FdSink(int fd, std::string name = {}, NoticeText* notices = nullptr)
      : fd_(fd), name_(std::move(name)), notices_(notices) {}
  ~FdSink() override;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  bool write(std::string_view bytes) override;
  bool close() override;
  int descriptor() const override { return fd_; }

 private:
  void check_removed();

  int fd_;
  std::string name_;
  NoticeText* notices_;
};

class HostFiles final : public platform::Files {
 public:
  explicit HostFiles(PrinterTarget* printer) : printer_(printer) {}
  std::unique_ptr<platform::ByteSink> open(std::string_view name, std::string_view mode) override;
  // What the user should read about the files, once; taking it clears it.
  std::string take_notice() { return notices_.take(); }

 private:
  PrinterTarget* printer_;  // not owned; null: no printer
  NoticeText notices_;      // outlives the sinks: the streams are closed before the files go
};

}  // namespace com1vask::host

// The program's files on the host: a name opens a host file (relative to the working
// directory, the name used as the program gave it); "PRN" (also "PRN:", "LPT1", "LPT1:", in
// any case, as DOS has them) opens the printer target, or fails when there is none.
// Modes: "a" appends, "w" truncates (a "t" or "b" after it is accepted); reading is not
// offered. What the streams write reaches the sink unchanged: the text conversion and the
// buffering are the DOS streams' own.
#pragma once

#include <memory>
#include <string_view>

#include "platform/services.h"

namespace com1vask::host {

class PrinterTarget;

// A host file descriptor as a sink; owns and closes it.
class FdSink final : public platform::ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  ~FdSink() override;
  FdSink(const FdSink&) = delete;
  FdSink& operator=(const FdSink&) = delete;
  bool write(std::string_view bytes) override;
  bool close() override;
  int descriptor() const override { return fd_; }

 private:
  int fd_;
};

class HostFiles final : public platform::Files {
 public:
  explicit HostFiles(PrinterTarget* printer) : printer_(printer) {}
  std::unique_ptr<platform::ByteSink> open(std::string_view name, std::string_view mode) override;

 private:
  PrinterTarget* printer_;  // not owned; null: no printer
};

}  // namespace com1vask::host

#pragma once
// Reading a printer queue's state from the print system. The Linux build (and macOS, which
// has the same print system) reads it through libcups from the scheduler the process is
// configured for (CUPS_SERVER, ~/.cups/client.conf, else the local one).

#include <chrono>
#include <memory>
#include <string_view>

#include <pelmo/host/print/printer_state.h>

namespace pelmo::host::print {

class PrinterQueues {
 public:
  virtual ~PrinterQueues() = default;
  // Blocks while the print system answers: call it on a worker thread. An empty name means
  // the user's default printer (`lpoptions -d`, else the scheduler's default).
  virtual PrinterState read(std::string_view queue) = 0;
};

// The print system's scheduler, each query given at most `timeout` to connect.
std::unique_ptr<PrinterQueues> cupsPrinterQueues(std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace pelmo::host::print

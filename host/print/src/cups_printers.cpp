#include <pelmo/host/print/printer_queues.h>

#include <cups/cups.h>

#include <string>

namespace pelmo::host::print {
namespace {

QueueAttributes attributesOf(const cups_dest_t& dest) {
  return queueAttributes(cupsGetOption("printer-state", dest.num_options, dest.options),
                         cupsGetOption("printer-is-accepting-jobs", dest.num_options, dest.options),
                         cupsGetOption("printer-state-reasons", dest.num_options, dest.options));
}

class CupsPrinterQueues final : public PrinterQueues {
 public:
  explicit CupsPrinterQueues(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  PrinterState read(std::string_view queue) override {
    PrinterState state;
    state.queue = std::string(queue);
    state.isDefault = queue.empty();
    // A connection of this call's own, with a time limit: the scheduler may be a remote host
    // that does not answer.
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                static_cast<int>(timeout_.count()), nullptr);
    if (http == nullptr) {
      state.condition = PrinterCondition::Unreachable;
      state.detail = cupsLastErrorString();
      return state;
    }
    cups_dest_t* dest = cupsGetNamedDest(http, state.isDefault ? nullptr : state.queue.c_str(), nullptr);
    if (dest == nullptr) {
      const ipp_status_t status = cupsLastError();
      // Asked about a queue it does not have, the scheduler answers "not found"; a failed
      // exchange is another error.
      if (status == IPP_STATUS_OK || status == IPP_STATUS_ERROR_NOT_FOUND) {
        state.condition = PrinterCondition::Unknown;
      } else {
        state.condition = PrinterCondition::Unreachable;
        state.detail = cupsLastErrorString();
      }
      httpClose(http);
      return state;
    }
    if (state.isDefault && dest->name != nullptr) state.queue = dest->name;
    state.condition = classify(attributesOf(*dest));
    cupsFreeDests(1, dest);
    httpClose(http);
    return state;
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<PrinterQueues> cupsPrinterQueues(std::chrono::milliseconds timeout) {
  return std::make_unique<CupsPrinterQueues>(timeout);
}

}  // namespace pelmo::host::print

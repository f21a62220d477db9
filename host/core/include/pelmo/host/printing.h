#pragma once
// Printing straight to the till's printer, without a dialog, and the cash drawer wired to it. A
// host offers it only where the deployment turns silent printing on (App::silentPrinter() is
// null otherwise).

#include <cstdint>
#include <functional>
#include <string>

#include <pelmo/support/result.h>

namespace pelmo::host {

class SilentPrinter {
 public:
  // The outcome of one document: ok once the job is handed to the printer, else the error
  // text for the page. Called exactly once, on any thread.
  using Done = std::function<void(Result<void>)>;

  virtual ~SilentPrinter() = default;

  // Main thread: the next place in the print order, taken when a call arrives, so documents
  // print in the order they were asked for whatever order their tasks finish in.
  virtual std::uint64_t reserve() = 0;
  // Any thread: the HTML document of a reserved place, laid out for the receipt roll and
  // printed to the receipt printer once every earlier place is done.
  virtual void print(std::uint64_t place, std::string document, Done done) = 0;
  // Any thread: the cash drawer's pulse at a reserved place, sent to the drawer's printer once
  // every earlier place is done (a pulse asked after a receipt never goes before it).
  virtual void openCashDrawer(std::uint64_t place, Done done) = 0;
  // Any thread: gives a reserved place up (the call was answered without printing).
  virtual void release(std::uint64_t place) = 0;
  // The width of the roll in mm, which the document's page rule names.
  virtual int paperWidthMm() const = 0;
};

}  // namespace pelmo::host

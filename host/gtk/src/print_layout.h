#pragma once
// Laying documents out for the receipt roll with the web engine's print operation, to PDF files
// in a folder of the layout's own (mode 0700), which the print system's conversation then cuts
// to their content and hands over. A receipt is laid out in a web view of its own that is
// never shown; window.print() of the shown page is laid out from the page's own web view, with
// a print operation of its own (the one the engine hands to its print signal keeps the view in
// its printing state when it runs after the signal has returned). Both at the roll's width,
// with the page's own @page margins, on a page taller than any receipt, so the document is one
// page however narrow the roll makes it. Private to the backend; main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <pelmo/support/result.h>

namespace pelmo::host::gtk {

class RollLayout {
 public:
  struct Laid {
    std::string pdf;             // the file written; the caller removes it
    double bottomMarginPt = 0;   // the page's own bottom margin, kept below the content
  };
  using Done = std::function<void(Result<Laid>)>;

  explicit RollLayout(int paperWidthMm);
  ~RollLayout();
  RollLayout(const RollLayout&) = delete;
  RollLayout& operator=(const RollLayout&) = delete;

  // `done` runs once on the main thread, unless the layout is cancelled first. The answer is an
  // id for cancel().
  std::uint64_t layReceipt(std::string html, Done done);
  std::uint64_t layPage(WebKitWebView* view, Done done);
  // The layout stops; its file, if any, is removed; `done` never runs.
  void cancel(std::uint64_t id);

  struct Layout;

 private:
  static void onReceiptRequest(WebKitURISchemeRequest* request, gpointer self);
  void start(Layout* layout);
  void print(Layout* layout, const double marginsMm[4]);
  void finish(Layout* layout, Result<Laid> outcome);

  int paperWidthMm_;
  std::string folder_;
  WebKitWebContext* receiptContext_ = nullptr;
  std::uint64_t count_ = 0;
  std::map<std::uint64_t, Layout*> layouts_;
};

}  // namespace pelmo::host::gtk

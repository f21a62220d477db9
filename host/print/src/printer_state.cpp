#include <pelmo/host/print/printer_state.h>

#include <algorithm>
#include <charconv>

namespace pelmo::host::print {
namespace {

// Values of the "printer-state" attribute that classify tells apart; a number other than these two
// does not by itself keep a queue from being Ready.
constexpr int kStateStopped = 5;
constexpr int kStateProcessing = 4;

// A reason keyword with its severity suffix ("-report", "-warning", "-error") removed.
std::string_view reasonKeyword(std::string_view reason) {
  for (std::string_view suffix : {"-report", "-warning", "-error"}) {
    // The reason must be longer than the suffix, so a bare "-error" stays whole instead of
    // becoming empty. One suffix at most is removed: "media-empty-warning" gives "media-empty".
    if (reason.size() > suffix.size() && reason.ends_with(suffix)) return reason.substr(0, reason.size() - suffix.size());
  }
  return reason;
}

// Compares whole keywords once the severity is gone, so "offline-report" counts as "offline" but
// "offline-soon" does not.
bool reports(const QueueAttributes& attributes, std::initializer_list<std::string_view> keywords) {
  return std::any_of(attributes.reasons.begin(), attributes.reasons.end(), [&](const std::string& reason) {
    const std::string_view keyword = reasonKeyword(reason);
    return std::find(keywords.begin(), keywords.end(), keyword) != keywords.end();
  });
}

}  // namespace

// A null argument means the attribute was not reported; its field then keeps the default of
// QueueAttributes, and null reasons give an empty list.
QueueAttributes queueAttributes(const char* state, const char* accepting, const char* reasons) {
  QueueAttributes attributes;
  if (state != nullptr) {
    const std::string_view text(state);
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: "5" sets the state, while "5x" or an empty text leaves
    // the default.
    if (error == std::errc() && end == text.data() + text.size()) attributes.state = value;
  }
  if (accepting != nullptr) {
    attributes.acceptingJobs = std::string_view(accepting) == "true" || std::string_view(accepting) == "1";
  }
  std::string_view rest(reasons != nullptr ? reasons : "");
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // Without a comma the count is npos and substr takes all that remains. For
    // "none,media-empty-error" the first pass skips "none" and the second stores
    // "media-empty-error", its severity still attached.
    const std::string_view reason = rest.substr(0, comma);
    if (!reason.empty() && reason != "none") attributes.reasons.emplace_back(reason);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return attributes;
}

// The first match wins, so the order ranks the conditions: a stopped queue that has also run out
// of paper is Stopped, and a processing queue with an empty tray is NoPaper, not Printing.
PrinterCondition classify(const QueueAttributes& attributes) {
  if (attributes.state == kStateStopped || reports(attributes, {"paused"})) return PrinterCondition::Stopped;
  if (!attributes.acceptingJobs) return PrinterCondition::NotAccepting;
  if (reports(attributes, {"media-empty", "media-needed"})) return PrinterCondition::NoPaper;
  if (reports(attributes, {"offline"})) return PrinterCondition::Offline;
  return attributes.state == kStateProcessing ? PrinterCondition::Printing : PrinterCondition::Ready;
}

// Has to agree with refusal, which returns nullopt for the same two conditions.
bool acceptsDocuments(PrinterCondition condition) {
  return condition == PrinterCondition::Ready || condition == PrinterCondition::Printing;
}

std::string_view conditionName(PrinterCondition condition) {
  switch (condition) {
    case PrinterCondition::Ready: return "ready";
    case PrinterCondition::Printing: return "printing";
    case PrinterCondition::Stopped: return "stopped";
    case PrinterCondition::NotAccepting: return "not accepting jobs";
    case PrinterCondition::NoPaper: return "out of paper";
    case PrinterCondition::Offline: return "offline";
    case PrinterCondition::Unknown: return "unknown";
    case PrinterCondition::Unreachable: return "unreachable";
  }
  // Reached only by a value outside the enumerators, as the switch returns for each of them.
  return "unknown";
}

std::string printerName(const PrinterState& state) {
  if (state.isDefault) {
    return state.queue.empty() ? std::string("default printer") : "default printer \"" + state.queue + "\"";
  }
  return "printer \"" + state.queue + "\"";
}

// An empty result means the printer may be used; otherwise the text is the reason it may not.
std::optional<std::string> refusal(const PrinterState& state) {
  const std::string printer = printerName(state);
  switch (state.condition) {
    case PrinterCondition::Ready:
    case PrinterCondition::Printing:
      return std::nullopt;
    case PrinterCondition::Stopped: return "the " + printer + " is stopped";
    case PrinterCondition::NotAccepting: return "the " + printer + " is not accepting jobs";
    case PrinterCondition::NoPaper: return "the " + printer + " is out of paper";
    case PrinterCondition::Offline: return "the " + printer + " is offline";
    case PrinterCondition::Unknown:
      // With no default printer there is no name to quote, so the sentence differs from the one
      // for a named queue.
      if (state.isDefault) return std::string("there is no default printer");
      return "there is no " + printer;
    case PrinterCondition::Unreachable:
      return "the state of the " + printer + " could not be read: " + state.detail;
  }
  return "the " + printer + " cannot print";
}

namespace {

std::string noticePrinter(const PrinterState& state) {
  return state.queue.empty() ? std::string("predeterminada") : "«" + state.queue + "»";
}

std::string_view noticeLead(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Receipt: return "No se imprimió el recibo: ";
    case DocumentKind::Page: return "No se imprimió la página: ";
    case DocumentKind::CashDrawer: return "No se abrió el cajón de dinero: ";
  }
  return "No se imprimió el recibo: ";
}

std::string textLead(const PrinterState& state, DocumentKind kind) {
  return (kind == DocumentKind::CashDrawer ? "opening the cash drawer on the " : "printing on the ") + printerName(state);
}

}  // namespace

std::string failureText(const PrinterState& state, DocumentKind kind, std::string_view cause) {
  return textLead(state, kind) + " failed: " + std::string(cause);
}

std::string timeoutText(const PrinterState& state, DocumentKind kind, bool mayStillHappen) {
  std::string text = textLead(state, kind) + " did not finish in time";
  if (mayStillHappen) {
    text += kind == DocumentKind::CashDrawer ? ": the drawer may still open"
            : kind == DocumentKind::Page     ? ": the page may still print"
                                             : ": the receipt may still print";
  }
  return text;
}

std::string timeoutNotice(const PrinterState& state, DocumentKind kind, bool mayStillHappen) {
  const std::string cause = "la impresora " + noticePrinter(state) + " no respondió a tiempo.";
  if (!mayStillHappen) return std::string(noticeLead(kind)) + cause;
  switch (kind) {
    case DocumentKind::CashDrawer: return "Puede que el cajón de dinero aún se abra: " + cause;
    case DocumentKind::Page: return "Puede que la página aún se imprima: " + cause;
    case DocumentKind::Receipt: break;
  }
  return "Puede que el recibo aún se imprima: " + cause + " Revise la impresora antes de imprimirlo otra vez.";
}

std::string failureNotice(const PrinterState& state, DocumentKind kind) {
  const std::string printer = noticePrinter(state);
  const std::string lead(noticeLead(kind));
  switch (state.condition) {
    case PrinterCondition::Stopped: return lead + "la impresora " + printer + " está detenida.";
    case PrinterCondition::NotAccepting: return lead + "la impresora " + printer + " no acepta trabajos.";
    case PrinterCondition::NoPaper: return lead + "la impresora " + printer + " no tiene papel.";
    case PrinterCondition::Offline: return lead + "la impresora " + printer + " está desconectada.";
    case PrinterCondition::Unknown:
      if (state.isDefault) return lead + "no hay una impresora predeterminada.";
      return lead + "no existe la impresora " + printer + ".";
    case PrinterCondition::Unreachable: return lead + "el sistema de impresión no responde.";
    case PrinterCondition::Ready:
    case PrinterCondition::Printing:
      break;
  }
  return lead + "falló la impresión en la impresora " + printer + ".";
}

}  // namespace pelmo::host::print

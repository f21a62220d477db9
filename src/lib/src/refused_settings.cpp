#include <cstdio>

#include <pelmo/program/run.h>
#include <pelmo/support/log.h>
#include <pelmo/support/log_text.h>

namespace pelmo::program {

void reportRefusedSettings(const std::vector<config::SettingsError>& errors) {
  for (const auto& error : errors) {
    const std::string text = error.text();
    std::fprintf(stderr, "pelmo: the shop's settings were not applied (Pelmo runs on its built-in values): %s\n",
                 text.c_str());
    log::warning("the shop's settings were not applied: " + log::printable(text, 1000));
  }
}

host::WindowNotice refusedSettingsNotice(const std::vector<config::SettingsError>& errors) {
  std::string text = "No se aplicaron los ajustes de la tienda; Pelmo funciona con sus valores de fábrica. Motivo: ";
  if (!errors.empty()) text += errors.front().text();
  if (errors.size() == 2) text += " (y 1 error más)";
  if (errors.size() > 2) text += " (y " + std::to_string(errors.size() - 1) + " errores más)";
  return host::WindowNotice{std::string(kSettingsNoticeId), host::WindowNotice::Kind::Warning, std::move(text), "", {}};
}

}  // namespace pelmo::program

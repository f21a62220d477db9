/*
 * Builds the host from the moved-in arguments and runs it, returning a build error without running
 * anything.
 */
#include <pelmo/host/gtk/gtk_host.h>
#include <pelmo/host/gtk/run.h>

namespace pelmo::host::gtk {

Result<int> runHost(HostBuilder&& builder, StartupContext&& context, RunOptions options) {
  auto host = GtkHost::build(std::move(builder), std::move(context), std::move(options));
  if (!host) return fail(host.error());
  return (*host)->run();
}

}  // namespace pelmo::host::gtk

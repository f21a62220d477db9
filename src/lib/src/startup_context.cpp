#include <exception>
#include <memory>
#include <optional>
#include <pthread.h>
#include <stdexcept>

#include <pelmo/assets/packaged.h>
#include <pelmo/config/access_policy.h>
#include <pelmo/config/app_settings.h>
#include <pelmo/config/deployment_grants.h>
#include <pelmo/program/run.h>
#include <pelmo/url/url.h>

namespace pelmo::program {
namespace {

struct ContextJob {
  const std::function<host::StartupContext()>* build;
  std::optional<host::StartupContext> context;
  std::string panic;
};

// An exception leaving a thread's start routine would end the process, so both handlers turn it
// into text.
void* runContextJob(void* data) {
  // Named by the thread itself, so the name is there before any of the job runs.
  pthread_setname_np(pthread_self(), "startup-context");
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = (*job->build)();
  } catch (const std::exception& error) {
    job->panic = error.what();
  } catch (...) {
    job->panic = "unknown exception";
  }
  return nullptr;
}

}  // namespace

host::StartupContext buildStartupContext(const config::DeploymentSettings& deployment,
                                         const config::DevelopmentMode& development,
                                         const config::PolicyAdditions& additions) {
  host::StartupContext context;
  context.config = config::buildAppConfig(development);
  config::applyDeploymentSettings(deployment, context.config.settings);
  auto policy = config::buildAccessPolicy(deployment.grants, additions);
  if (!policy) throw std::runtime_error("the permission set does not build: " + policy.error());
  context.policy = std::make_shared<const config::AccessPolicy>(std::move(*policy));
  context.assets = &assets::packagedAssets();
  return context;
}

Result<config::PolicyAdditions> developmentAdditions(const config::DevelopmentMode& development,
                                                    std::string_view buildAppOrigin) {
  config::PolicyAdditions additions;
  if (!development.grantsFile.empty()) {
    config::GrantFile file = config::readGrantFile(development.grantsFile);
    if (file.refused()) {
      std::string lines;
      for (const auto& error : file.errors) {
        if (!lines.empty()) lines += '\n';
        lines += "pelmo: " + std::string(config::kDevGrantsVariable) + "=" + error.text();
      }
      return fail(lines);
    }
    additions.grants = std::move(file.grants);
  }
  if (!development.appUrl.empty()) {
    auto from = url::Url::parse(buildAppOrigin);
    auto to = url::Url::parse(development.appUrl);
    if (from && to) {
      additions.movedFrom = from->origin();
      additions.movedTo = to->origin();
    }
  }
  return additions;
}

Result<host::StartupContext> buildOnContextThread(const std::function<host::StartupContext()>& build) {
  ContextJob job{&build, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kContextThreadStackSize);
  pthread_t thread{};
  if (error == 0) error = pthread_create(&thread, &attributes, runContextJob, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail("unable to create thread with 8MiB stack: " + osErrorText(error));
  // The job lives in this frame, so returning before the join would leave the thread writing to a
  // dead stack.
  pthread_join(thread, nullptr);
  // The empty context marks failure, not the text, which an exception may leave empty.
  if (!job.context) return fail("creating the start-up context panicked: " + job.panic);
  return std::move(*job.context);
}

}  // namespace pelmo::program

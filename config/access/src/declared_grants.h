/*
 * Holds the deployment's allow and deny lists as string views, which are turned into grants when
 * the policy is built.
 */
#pragma once
// Grants declared by the deployment (config/access/deployment-grants.json), compiled in.

#include <string_view>
#include <vector>

namespace pelmo::config::detail {

struct DeclaredGrant {
  std::string_view command;
  bool remote = false;
  // Read only when remote is true.
  std::string_view remotePattern;
  std::vector<std::string_view> windows;
  std::vector<std::string_view> webviews;
};

struct DeploymentDeclaration {
  std::vector<DeclaredGrant> allow;
  std::vector<DeclaredGrant> deny;
};

const DeploymentDeclaration& deploymentDeclaration();

}  // namespace pelmo::config::detail

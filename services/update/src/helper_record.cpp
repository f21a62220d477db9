#include <pelmo/update/helper_record.h>

#include <fcntl.h>
#include <unistd.h>

#include <pelmo/host/types.h>
#include <pelmo/update/deb_install.h>

namespace pelmo::update {
namespace fs = std::filesystem;

Result<HelperRecord> parseHelperRecord(std::string_view text) {
  if (text.size() > kMaxHelperRecordBytes) return fail("the helper's record is larger than 64 KiB");
  auto json = host::Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail("the helper's record is not a JSON object");
  HelperRecord record;
  auto text_ = [&](const char* key, std::string& into) -> Result<void> {
    auto found = json.find(key);
    if (found == json.end() || found->is_null()) return {};
    if (!found->is_string()) return fail(std::string("the helper's record: `") + key + "` is not a string");
    into = found->get<std::string>();
    return {};
  };
  auto number = [&](const char* key, std::int64_t low, std::int64_t high, std::int64_t& into) -> Result<void> {
    auto found = json.find(key);
    if (found == json.end() || found->is_null()) return {};
    if (!found->is_number_integer() || found->get<std::int64_t>() < low || found->get<std::int64_t>() > high) {
      return fail(std::string("the helper's record: `") + key + "` is not a whole number from " +
                  std::to_string(low) + " to " + std::to_string(high));
    }
    into = found->get<std::int64_t>();
    return {};
  };
  for (auto [key, into] : {std::pair<const char*, std::string*>{"installed", &record.installed},
                           {"previous", &record.previous},
                           {"skipped", &record.skipped},
                           {"rolledBackFrom", &record.rolledBackFrom},
                           {"rolledBackTo", &record.rolledBackTo}}) {
    if (auto read = text_(key, *into); !read) return fail(read.error());
  }
  if (auto found = json.find("probation"); found != json.end() && !found->is_null()) {
    if (!found->is_boolean()) return fail("the helper's record: `probation` is not a boolean");
    record.probation = found->get<bool>();
  }
  std::int64_t starts = 0;
  std::int64_t proven = 0;
  if (auto read = number("starts", 0, 1000, starts); !read) return fail(read.error());
  if (auto read = number("proven", 0, 1000, proven); !read) return fail(read.error());
  if (auto read = number("deadline", 0, INT64_C(1) << 40, record.deadline); !read) return fail(read.error());
  record.starts = static_cast<int>(starts);
  record.proven = static_cast<int>(proven);
  return record;
}

std::string helperRecordText(const HelperRecord& record) {
  host::Json json = {{"installed", record.installed},   {"previous", record.previous},
                     {"probation", record.probation},   {"starts", record.starts},
                     {"proven", record.proven},         {"deadline", record.deadline},
                     {"skipped", record.skipped},       {"rolledBackFrom", record.rolledBackFrom},
                     {"rolledBackTo", record.rolledBackTo}};
  return json.dump(2) + "\n";
}

HelperFolder helperFolderOf(const fs::path& bundle, bool debian) {
  const fs::path normal = bundle.lexically_normal();
  if (debian) {
    if (auto root = dpkgRootOfBundle(normal)) return {root->root / "var/lib" / std::string(kDebPackageName)};
  }
  return {normal.parent_path() / ("." + normal.filename().string() + ".update")};
}

HelperRecord readHelperRecord(const HelperFolder& folder) {
  const int fd = ::open(folder.record().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text(kMaxHelperRecordBytes + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  auto record = parseHelperRecord(text);
  return record ? *record : HelperRecord{};
}

}  // namespace pelmo::update

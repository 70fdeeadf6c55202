// The context derivation keeps every text verbatim: no trimming, no normalisation and no
// conversion to an absolute path.
#include "server/startup.h"

#include <cstdlib>

#include "common/unicode.h"

namespace tolva::office_tools {
namespace {

// An environment value counts when it is valid UTF-8 and holds a non-white-space character.
std::optional<std::string> usable(std::optional<std::string> value) {
  if (!value || !utf8::is_valid(*value) || uni::trim(*value).empty()) return std::nullopt;
  return value;
}

// Components in the way a path library sees them: separators collapsed, "." dropped except a
// leading one, a leading "/" kept as the root.
struct Components {
  bool absolute = false;
  std::vector<std::string> parts;
};

Components split(const std::string& path) {
  Components c;
  c.absolute = path.starts_with('/');
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && !(part == "." && !(c.parts.empty() && !c.absolute && start == 0))) c.parts.push_back(part);
    start = slash + 1;
  }
  return c;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> parent_path_text(const std::string& path) {
  if (path.empty()) return std::nullopt;
  Components c = split(path);
  if (c.parts.empty()) return std::nullopt;  // a root
  c.parts.pop_back();
  std::string out = c.absolute ? "/" : "";
  for (size_t i = 0; i < c.parts.size(); ++i) {
    if (i > 0) out += "/";
    out += c.parts[i];
  }
  return out;
}

std::optional<std::string> last_component(const std::string& path) {
  Components c = split(path);
  if (c.parts.empty()) return std::nullopt;
  const std::string& last = c.parts.back();
  if (last == ".." || last == ".") return std::nullopt;
  return last;
}

StartupContext settle_startup(const std::vector<std::string>& args, const EnvLookup& env) {
  std::optional<std::string> root = usable(env("TOLVA_ROOT"));
  std::optional<std::string> persona_dir = usable(env("TOLVA_PERSONA"));
  StartupContext ctx;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool is_option = a == "--root" || a == "--persona-dir" || a == "--call" || a == "--args";
    if (!is_option) continue;
    if (i + 1 >= args.size()) break;  // an option without a value is ignored
    const std::string& value = args[++i];
    if (a == "--root") {
      root = value;
    } else if (a == "--persona-dir") {
      persona_dir = value;
    } else if (a == "--call") {
      ctx.call = value;
    } else {
      ctx.args_text = value;
    }
  }
  ctx.persona_dir = persona_dir.value_or(kDefaultPersonaDir);
  if (root) {
    ctx.root = *root;
  } else {
    auto parent = parent_path_text(ctx.persona_dir);
    auto grandparent = parent ? parent_path_text(*parent) : std::nullopt;
    ctx.root = grandparent.value_or(".");
  }
  auto name = last_component(ctx.persona_dir);
  ctx.persona = (name && utf8::is_valid(*name)) ? *name : kFallbackPersona;
  return ctx;
}

}  // namespace tolva::office_tools

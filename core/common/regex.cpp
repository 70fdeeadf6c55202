// PCRE2 behind the Regex class: compile once (with JIT when the platform offers it), match with
// per-thread match data, a per-thread JIT stack and per-call limits. Any failure of a match call
// (limit hit, invalid UTF-8 subject, bad start offset) reads as "no match".
#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/regex.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace tolva {

struct Regex::Compiled {
  pcre2_code* code = nullptr;
  RegexOptions options;
  uint32_t groups = 0;
  ~Compiled() { pcre2_code_free(code); }
};

namespace {

// Match data, match context and JIT stack owned by one thread and reused by every match call of
// that thread. Offsets are copied out of the match data before a call returns, so a nested match
// (a callback that matches again) cannot see stale offsets.
struct ThreadMatchState {
  pcre2_match_data* data = nullptr;
  uint32_t capacity = 0;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;

  ThreadMatchState() {
    context = pcre2_match_context_create(nullptr);
    jit_stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (context && jit_stack) pcre2_jit_stack_assign(context, nullptr, jit_stack);
  }
  ~ThreadMatchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jit_stack);
  }
  pcre2_match_data* data_for(uint32_t pairs) {
    if (pairs > capacity || !data) {
      pcre2_match_data_free(data);
      capacity = pairs < 16 ? 16 : pairs;
      data = pcre2_match_data_create(capacity, nullptr);
    }
    return data;
  }
};

ThreadMatchState& thread_state() {
  thread_local ThreadMatchState state;
  return state;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "ошибка PCRE2 " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  uint32_t flags = PCRE2_UTF | PCRE2_UCP;
  if (options.case_insensitive) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &error, &offset, nullptr);
  if (!code) {
    return fail("регулярное выражение: " + pcre2_message(error) + " (позиция " +
                std::to_string(offset) + ")");
  }
  // JIT is an optimisation only: when it is unavailable the interpreter runs the same pattern.
  (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto compiled = std::make_shared<Compiled>();
  compiled->code = code;
  compiled->options = options;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->groups);
  return Regex(std::move(compiled));
}

Regex Regex::constant(std::string_view pattern, RegexOptions options) {
  auto r = compile(pattern, options);
  if (!r) {
    std::fprintf(stderr, "invalid built-in pattern %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), r.error().c_str());
    std::abort();
  }
  return std::move(*r);
}

Regex::~Regex() = default;

size_t Regex::group_count() const { return compiled_->groups; }

std::optional<RegexMatch> Regex::match_at(std::string_view subject, size_t start,
                                          uint32_t flags) const {
  if (start > subject.size()) return std::nullopt;
  ThreadMatchState& state = thread_state();
  if (!state.context) return std::nullopt;
  pcre2_match_data* data = state.data_for(compiled_->groups + 1);
  if (!data) return std::nullopt;
  pcre2_set_match_limit(state.context, compiled_->options.match_limit);
  pcre2_set_depth_limit(state.context, compiled_->options.depth_limit);
  pcre2_set_heap_limit(state.context, 64 * 1024);  // KiB
  int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()),
                       subject.size(), start, flags, data, state.context);
  if (rc <= 0) return std::nullopt;  // no match, a limit hit or a bad subject
  PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  RegexMatch m;
  m.subject_ = subject;
  m.spans_.resize(compiled_->groups + 1);
  for (uint32_t i = 0; i <= compiled_->groups && i < static_cast<uint32_t>(rc); ++i) {
    PCRE2_SIZE b = ovector[2 * i];
    PCRE2_SIZE e = ovector[2 * i + 1];
    if (b == PCRE2_UNSET || e < b) continue;
    m.spans_[i] = std::make_pair(static_cast<size_t>(b), static_cast<size_t>(e));
  }
  return m;
}

std::optional<RegexMatch> Regex::find(std::string_view subject, size_t start) const {
  return match_at(subject, start, 0);
}

bool Regex::full_match(std::string_view subject) const {
  return match_at(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED).has_value();
}

void Regex::for_each(std::string_view subject,
                     const std::function<bool(const RegexMatch&)>& visit) const {
  size_t pos = 0;
  uint32_t flags = 0;
  while (pos <= subject.size()) {
    auto m = match_at(subject, pos, flags);
    if (!m) return;
    // The first call checked the subject's UTF-8; later calls start on character boundaries.
    flags = PCRE2_NO_UTF_CHECK;
    if (!visit(*m)) return;
    size_t next = m->end(0);
    if (next == m->begin(0)) {
      if (next >= subject.size()) return;
      next += sequence_length(static_cast<unsigned char>(subject[next]));
    }
    pos = next;
  }
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  for_each(subject, [&](const RegexMatch& m) {
    out.push_back(m);
    return true;
  });
  return out;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const RegexMatch&)>& make) const {
  std::string out;
  size_t copied = 0;
  for_each(subject, [&](const RegexMatch& m) {
    out.append(subject.substr(copied, m.begin(0) - copied));
    out += make(m);
    copied = m.end(0);
    return true;
  });
  out.append(subject.substr(copied));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  return replace_all(subject, [&](const RegexMatch& m) {
    std::string text;
    for (size_t i = 0; i < replacement.size(); ++i) {
      char c = replacement[i];
      if (c != '$' || i + 1 >= replacement.size()) {
        text += c;
        continue;
      }
      char n = replacement[i + 1];
      if (n == '$') {
        text += '$';
        ++i;
      } else if (n >= '0' && n <= '9') {
        text += m.group(static_cast<size_t>(n - '0'));
        ++i;
      } else if (n == '{') {
        size_t close = replacement.find('}', i + 2);
        std::string_view digits =
            close == std::string_view::npos ? std::string_view() : replacement.substr(i + 2, close - i - 2);
        bool numeric = !digits.empty() && digits.size() <= 4 &&
                       digits.find_first_not_of("0123456789") == std::string_view::npos;
        if (!numeric) {
          text += c;
          continue;
        }
        text += m.group(static_cast<size_t>(std::stoi(std::string(digits))));
        i = close;
      } else {
        text += c;
      }
    }
    return text;
  });
}

}  // namespace tolva

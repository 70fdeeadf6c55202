// An in-process embedding provider for the vector tests: labels set by the test, vectors answered
// from a table of query texts (or one error), and a count of calls, so tests see when the cache
// spared a call. One test's object; not shared between threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemora/vec/vec_tables.h"

namespace tolva::testing {

class FakeEmbedProvider : public vemora::EmbedProvider {
 public:
  FakeEmbedProvider(std::string model, std::string dim, std::string kind = "test")
      : model_(std::move(model)), dim_(std::move(dim)), kind_(std::move(kind)) {}

  // What embed answers for a query: the listed vectors (any count), else one error text.
  void answer(std::string query, std::vector<std::vector<float>> vectors) { answers_[std::move(query)] = std::move(vectors); }
  void fail_with(std::string error) { error_ = std::move(error); }
  void set_model(std::string model) { model_ = std::move(model); }

  int calls() const { return calls_; }

  Result<std::vector<std::vector<float>>> embed(const std::vector<std::string>& texts) const override {
    ++calls_;
    if (error_) return fail(*error_);
    if (texts.size() != 1) return fail("one text expected");
    auto it = answers_.find(texts.front());
    if (it == answers_.end()) return fail("no answer for " + texts.front());
    return it->second;
  }
  std::string_view kind() const override { return kind_; }
  std::string model() const override { return model_; }
  std::string dim() const override { return dim_; }

 private:
  std::string model_, dim_, kind_;
  std::map<std::string, std::vector<std::vector<float>>> answers_;
  std::optional<std::string> error_;
  mutable int calls_ = 0;
};

}  // namespace tolva::testing

// The keys status object the page shows: which providers have a key, which agent programs are
// installed, the persona's effective engine and model, and the model that will answer its next
// turn (another one when nothing is configured and the memory-only model answers). It never
// holds a key or any part of one. Built afresh at every call from the key store, the
// environment and the agent search; never fails. Safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolva::shell {

namespace fs = std::filesystem;

// {accessConfigured, agyCliReady, answeringModel, claudeCliReady, codexCliReady,
// deepseekConfigured, engine, kavraConfigured, model, openaiConfigured, yandexConfigured} (the
// JSON writer sorts the keys); engine and model are those of <root>/personas/<persona>.
nlohmann::json build_keys_status(const fs::path& root, std::string_view persona);

}  // namespace tolva::shell

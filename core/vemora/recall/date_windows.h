// Date windows named in a question («15 марта 2024», «вчера», «в прошлую пятницу», «3 дня назад»,
// «на Новый год», "last month"), each a closed range of day keys. Relative expressions resolve
// against the as-of key T; without one only dates that carry their year are read. Pure; safe
// from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::vemora::recall {

using DateWindow = std::pair<int64_t, int64_t>;  // (from, to), both days included

// At most 4 windows, in order of creation. An as-of key outside the years 1 to 9999 counts as none.
std::vector<DateWindow> parse_query_date_windows(std::string_view question, std::optional<int64_t> as_of_key);

// Month 1–12 of a month name ("march", "марта", "sept" …).
std::optional<int> month_num_word(std::string_view word);
// 1–365 written as digits, or a count word ("two", "пару", "несколько" …).
std::optional<int64_t> small_count_word(std::string_view word);
// 0 = Sunday … 6 = Saturday.
std::optional<int> weekday_word(std::string_view word);

}  // namespace tolva::vemora::recall

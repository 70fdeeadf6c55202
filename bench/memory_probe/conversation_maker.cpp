// The conversation maker. Every random choice comes from one SplitMix64 stream seeded by the
// spec, and numbers are drawn by remainder rather than by a standard distribution, whose results
// differ between standard libraries; the store is therefore the same everywhere.
#include "conversation_maker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "common/time_format.h"

namespace tolva::probe {

namespace {

// One instance serves the whole run, and its state is the only thing that decides the next value.
// Adding, removing or reordering a draw anywhere changes everything made after it for the same
// seed.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    // The sum and the products below wrap around modulo 2^64, which C++ defines for unsigned
    // types, so the overflow is part of the mixing.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [lo, hi].
  int64_t between(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1)); }
  // The remainder lies in 0 to 99, so 0 is never true, 100 is always true, and 70 is true for 70
  // of the 100 remainders. A draw is consumed either way.
  bool chance(unsigned percent) { return next() % 100 < percent; }
  template <class List>
  const auto& pick(const List& list) {
    // The list must not be empty, since its size is the divisor. The size also decides which entry
    // a draw lands on, so adding a word to a list changes the stores that existing seeds give.
    return list[next() % std::size(list)];
  }

 private:
  uint64_t state_;
};

constexpr std::string_view kRuPeople[] = {
    "Марина", "Олег",    "Светлана", "Игорь",  "Анна",    "Дмитрий", "Ольга",  "Павел",   "Наталья", "Сергей",
    "Ксения", "Артём",   "Екатерина", "Михаил", "Юлия",   "Вадим",   "Борис",  "Галина",  "Тимур",   "Вера",
    "Лев",    "Надежда", "Роман",    "Алиса",  "Глеб",    "Зоя",     "Фёдор",  "Лидия",   "Степан",  "Яна",
    "Кирилл", "Полина",  "Егор",     "Дарья",  "Руслан",  "Эльвира", "Марат",  "Нина",    "Остап",   "Ульяна"};
constexpr std::string_view kEnPeople[] = {
    "Priya", "Tom",   "Sarah",  "Kenji",  "Lucia", "Ahmed", "Emma",   "Noah",   "Grace",  "Liam",
    "Mateo", "Ingrid", "Oliver", "Chloe", "Ravi",  "Hana",  "Jonas",  "Amara",  "Felix",  "Zoe",
    "Diego", "Nora",  "Yusuf",  "Maya",   "Elias", "Sofia", "Arjun",  "Leila",  "Oscar",  "Iris"};
constexpr std::string_view kRuPlaces[] = {
    "Казань",  "Сочи",    "Петербург", "Калининград", "Тверь",     "Выборг",   "Алтай",   "Мурманск",
    "Суздаль", "Байкал",  "Пермь",     "Самара",      "Владимир",  "Ростов",   "Псков",   "Ярославль",
    "Томск",   "Иркутск", "Карелия",   "Архангельск", "Вологда",   "Калуга",   "Рязань",  "Анапа",
    "Геленджик", "Кострома", "Новгород", "Смоленск",  "Коломна",   "Дербент"};
constexpr std::string_view kEnPlaces[] = {
    "Helsinki", "Lisbon", "Prague",  "Kyoto",   "Oslo",     "Dublin", "Porto",   "Vienna",   "Tallinn", "Seville",
    "Bergen",   "Krakow", "Ghent",   "Lyon",    "Bologna",  "Malaga", "Zagreb",  "Riga",     "Graz",    "Bruges",
    "Sapporo",  "Hobart", "Quebec",  "Oaxaca",  "Cusco",    "Tbilisi", "Izmir",  "Valletta", "Split",   "Tromso"};
constexpr std::string_view kRuItems[] = {
    "ноутбук",  "велосипед", "диван",    "холодильник", "принтер",  "плитку",   "куртку",    "палатку",
    "чайник",   "кресло",    "монитор",  "пылесос",     "утюг",     "микроволновку", "шкаф",  "ковёр",
    "смартфон", "наушники",  "роутер",   "самокат",     "лыжи",     "коляску",  "стол",      "матрас",
    "кофеварку", "телевизор", "дрель",   "газонокосилку", "палас",  "рюкзак",   "термос",    "мангал"};
constexpr std::string_view kEnItems[] = {
    "laptop",  "bicycle", "sofa",    "camera",   "tent",     "printer",  "jacket",  "kettle",   "drone",
    "desk",    "guitar",  "blender", "scooter",  "monitor",  "backpack", "toaster", "lamp",     "mattress",
    "router",  "tablet",  "kayak",   "heater",   "fridge",   "speaker",  "stroller", "treadmill", "easel",
    "telescope", "sewing machine", "espresso machine"};
constexpr std::string_view kRuShops[] = {"Леруа",     "DNS",      "Спортмастере", "Икее",       "М.Видео",
                                         "на Авито",  "Озоне",    "Ашане",        "Ленте",      "Эльдорадо",
                                         "Декатлоне", "на рынке", "Хоффе",        "Ситилинке",  "Вайлдберриз"};
constexpr std::string_view kEnShops[] = {"Decathlon", "IKEA",        "a flea market", "Amazon",      "the mall",
                                         "Costco",    "a thrift store", "eBay",       "the outlet",  "Best Buy"};
// Keep these in calendar order with twelve entries: make_conversations also indexes the list by
// month number minus one to write out a session's date. The forms are genitive, as they stand
// after a day number, as in "3 января".
constexpr std::string_view kRuMonths[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                          "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
constexpr std::string_view kEnMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
constexpr std::string_view kRuTopics[] = {
    "бюджет",  "релиз",   "отчёт",    "ремонт",   "договор", "отпуск",    "переезд",  "налоги",  "ипотеку",
    "страховку", "презентацию", "смету", "квартальный план", "аудит", "собеседование", "тендер", "инвентаризацию",
    "макет",   "рассылку", "прототип", "бухгалтерию", "миграцию базы", "техзадание", "пилот", "закупку"};
constexpr std::string_view kEnTopics[] = {
    "budget",  "release",  "report",   "contract", "hiring",    "roadmap",   "audit",   "migration",
    "launch",  "invoice",  "survey",   "workshop", "prototype", "newsletter", "pitch deck", "offsite",
    "security review", "onboarding", "pricing page", "quarterly plan"};
// Prefixes of task codes; russian and english join one with a hyphen and a number from 10 to 999,
// giving codes such as OPS-42.
constexpr std::string_view kCodes[] = {"ABC", "OPS", "WEB", "PAY", "CRM", "INF", "MOB", "DATA", "SEC"};
constexpr std::string_view kCjkPlaces[] = {"京都", "大阪", "上海", "北京", "奈良", "杭州"};
constexpr std::string_view kCjkItems[] = {"相机", "茶具", "自行车", "手表", "雨伞", "耳机"};

// Words for the chatter around the facts, the more common ones first: picked with a skew towards
// the front, they give the texts a long tail of rare words as talk has.
constexpr std::string_view kRuChatter[] = {
    "вообще", "сегодня", "кажется", "просто", "опять", "немного", "наконец", "вечером", "утром", "погода",
    "дети", "работа", "устал", "дорога", "пробки", "дождь", "солнце", "кофе", "обед", "ужин",
    "соседи", "кошка", "собака", "машина", "метро", "автобус", "поезд", "самолёт", "вокзал", "аэропорт",
    "начальник", "коллеги", "совещание", "дедлайн", "созвон", "письмо", "таблица", "проект", "клиент", "заказчик",
    "бабушка", "дедушка", "племянник", "тёща", "свекровь", "друзья", "одноклассники", "тренер", "врач", "стоматолог",
    "ремонт", "обои", "ламинат", "сантехник", "электрик", "проводка", "розетки", "балкон", "подъезд", "лифт",
    "магазин", "скидка", "доставка", "курьер", "посылка", "возврат", "чек", "кешбэк", "рассрочка", "кредит",
    "сериал", "книга", "концерт", "выставка", "театр", "футбол", "хоккей", "шахматы", "бассейн", "йога",
    "дача", "огород", "рассада", "помидоры", "клубника", "яблоня", "теплица", "полив", "шашлыки", "баня",
    "отпуск", "билеты", "гостиница", "виза", "паспорт", "чемодан", "экскурсия", "пляж", "горы", "озеро",
    "давление", "простуда", "витамины", "анализы", "прививка", "аптека", "бессонница", "пробежка", "растяжка", "вес",
    "квитанция", "коммуналка", "счётчики", "налоговая", "пенсия", "зарплата", "премия", "аванс", "вклад", "копилка",
    "мультфильм", "конструктор", "рисование", "кружок", "секция", "олимпиада", "контрольная", "дневник", "каникулы",
    "гардероб", "пуховик", "кроссовки", "ботинки", "шарф", "перчатки", "зонт", "очки", "часы", "кольцо"};
constexpr std::string_view kEnChatter[] = {
    "honestly", "today", "again", "finally", "tonight", "morning", "weather", "traffic", "rain", "coffee",
    "lunch", "dinner", "kids", "neighbours", "cat", "dog", "train", "flight", "airport", "station",
    "manager", "team", "standup", "deadline", "email", "spreadsheet", "client", "vendor", "sprint", "retro",
    "grandma", "cousin", "friends", "coach", "dentist", "doctor", "pharmacy", "vitamins", "allergy", "sleep",
    "garden", "tomatoes", "balcony", "plumber", "electrician", "paint", "carpet", "landlord", "lease", "mortgage",
    "series", "novel", "concert", "museum", "gallery", "podcast", "chess", "swimming", "yoga", "hiking",
    "discount", "delivery", "parcel", "refund", "receipt", "warranty", "subscription", "coupon", "budgeting", "savings",
    "passport", "visa", "luggage", "hostel", "beach", "mountains", "lake", "ferry", "museum pass", "itinerary",
    "birthday", "wedding", "anniversary", "picnic", "barbecue", "sauna", "festival", "marathon", "rehearsal", "recital",
    "sneakers", "raincoat", "umbrella", "glasses", "watch", "scarf", "gloves", "boots", "backpack", "wallet"};

constexpr std::string_view kRuLinks[] = {"Кстати, ", "А ещё ", "Между прочим, ", "И да, ", "Да, и ", ""};
constexpr std::string_view kEnLinks[] = {"By the way, ", "Also ", "Oh, and ", "Anyway, ", "Plus ", ""};

// Three to eight chatter words after a linking phrase, the common words more often.
std::string chatter(Random& r, bool russian) {
  // Only the branch taken draws from the stream. A phrase brings its own trailing space, which is
  // why the loop below puts a space only between words.
  std::string out(russian ? r.pick(kRuLinks) : r.pick(kEnLinks));
  const auto words = r.between(3, 8);
  const size_t n = russian ? std::size(kRuChatter) : std::size(kEnChatter);
  for (int64_t i = 0; i < words; ++i) {
    // The square of an even draw skews the pick towards the front of the list.
    const uint64_t u = r.next() % 1000;
    // With u in 0 to 999 the result stays below n. For the hundred English words, u = 500 gives
    // index 25 and u = 999 gives 99, so half of the draws fall in the first quarter of the list.
    // The multiplication comes before the division, because dividing first would round every index
    // to 0.
    const size_t at = static_cast<size_t>(u * u * n / 1000000);
    if (i > 0) out += ' ';
    out += russian ? kRuChatter[at] : kEnChatter[at];
  }
  out += '.';
  return out;
}

// The fact with chatter before or after it, or alone.
std::string with_chatter(Random& r, std::string fact, bool russian, unsigned percent) {
  // A miss returns the fact unchanged and takes no further draws, so the number of draws per call
  // varies with the outcome.
  if (!r.chance(percent)) return fact;
  std::string talk = chatter(r, russian);
  // The side is drawn after the chatter itself; the named variable above fixes that order.
  return r.chance(50) ? fact + " " + talk : talk + " " + fact;
}

// One said thing: the user's turn, the assistant's answer, and the question that asks for it.
struct Exchange {
  // States the fact in the first person or about someone the user knows. make_conversations may
  // add chatter around it.
  std::string user;
  // Repeats the key details of the user's turn, so both turns can serve as evidence for the
  // question.
  std::string assistant;
  // Asks for something the user's turn states. It never gets chatter, and it goes into the pool of
  // facts from which the queries are drawn.
  std::string question;
};

// Gives the number as text, so that a caller can draw it once and put the same digits into several
// sentences.
std::string num(Random& r, int64_t lo, int64_t hi) { return std::to_string(r.between(lo, hi)); }

// Fills one of nine Russian templates. The six common values are drawn first, one statement each,
// even when the chosen template leaves some unused. Values come with replacement, so two exchanges
// can share a question while their evidence differs.
Exchange russian(Random& r) {
  const std::string person(r.pick(kRuPeople));
  const std::string place(r.pick(kRuPlaces));
  const std::string item(r.pick(kRuItems));
  const std::string month(r.pick(kRuMonths));
  // Stopping at 28 keeps the day valid in every month, February included.
  const std::string day = num(r, 1, 28);
  const std::string topic(r.pick(kRuTopics));
  // The range must match the labels: 0 to 7 have their own case and 8 falls to default. A new case
  // needs a higher upper bound, or it is never reached.
  switch (r.between(0, 8)) {
    case 0: {
      // The price is drawn once and appears in both turns but not in the question, so finding the
      // evidence depends on the item's name and not on the number.
      std::string price = num(r, 900, 240000);
      return {"Купили " + item + " за " + price + " рублей в " + std::string(r.pick(kRuShops)) + ".",
              "Запомнила: " + item + " за " + price + " рублей.", "Сколько стоил " + item + "?"};
    }
    case 1:
      return {person + " сказал, что встреча про " + topic + " переносится на " + day + " " + month + ".",
              "Хорошо, встреча про " + topic + " теперь " + day + " " + month + ", отмечу в календаре.",
              "Когда встреча с " + person + " про " + topic + "?"};
    case 2: {
      std::string cost = num(r, 3000, 90000);
      return {"В " + month + " едем в " + place + ", билеты на двоих стоят " + cost + " рублей.",
              "Поездка в " + place + ": билеты " + cost + " рублей. Отличный план!",
              "Сколько стоят билеты в " + place + "?"};
    }
    case 3: {
      // The distance goes into the question and the time is what it asks for: with 10 and 55 the
      // user ran 10 kilometres in 55 minutes and is later asked how long those 10 took.
      std::string km = num(r, 3, 42), minutes = num(r, 15, 260);
      return {"Сегодня пробежал " + km + " километров за " + minutes + " минут по набережной.",
              km + " км за " + minutes + " минут — хороший темп.", "За сколько минут я пробежал " + km + " километров?"};
    }
    case 4: {
      std::string code = std::string(r.pick(kCodes)) + "-" + num(r, 10, 999);
      // The hours are the answer, so the question names only the task code, which both turns
      // repeat exactly.
      std::string hours = num(r, 2, 80);
      return {"По задаче " + code + " осталось " + hours + " часов работы, " + person + " ревьюит.",
              "Записала: " + code + ", осталось " + hours + " часов, ревью у " + person + ".",
              "Сколько часов осталось по задаче " + code + "?"};
    }
    // The answer here is a topic, with no drawn number in either turn.
    case 5:
      return {"Я обещал " + person + " прислать " + topic + " до пятницы, напомни мне.",
              "Напомню: обещание " + person + " — " + topic + " до пятницы.", "Что я обещал " + person + "?"};
    case 6: {
      std::string amount = num(r, 5, 900);
      return {person + " заняла у меня " + amount + " тысяч на " + topic + ", вернёт " + day + " " + month + ".",
              "Записала долг: " + person + ", " + amount + " тысяч, срок " + day + " " + month + ".",
              "Сколько мне должна " + person + "?"};
    }
    // The question contains no drawn value, so every exchange from this template asks it in the
    // same words.
    case 7:
      return {"Врач назначил анализы на " + day + " " + month + ", приём в клинике у метро " + place + ".",
              "Анализы " + day + " " + month + ". Не забудьте прийти натощак.", "Когда у меня анализы?"};
    default: {
      std::string guests = num(r, 2, 40);
      return {"На день рождения " + person + " придут " + guests + " гостей, заказали торт в " + place + ".",
              "Праздник " + person + ": " + guests + " гостей, торт из " + place + ".",
              "Сколько гостей будет у " + person + "?"};
    }
  }
}

// The English counterpart of russian, with the same six draws up front but seven templates: 0 to 5
// by label and 6 through default. The upper bound of the switch has to follow the number of cases
// here too.
Exchange english(Random& r) {
  const std::string person(r.pick(kEnPeople));
  const std::string place(r.pick(kEnPlaces));
  const std::string item(r.pick(kEnItems));
  const std::string month(r.pick(kEnMonths));
  const std::string day = num(r, 1, 28);
  const std::string topic(r.pick(kEnTopics));
  switch (r.between(0, 6)) {
    case 0: {
      // Traced with a laptop and 850: the user bought it for 850 euros, the assistant notes the
      // same 850, and the question asks only how much the laptop cost.
      std::string price = num(r, 20, 4000);
      return {"I bought a " + item + " for " + price + " euros at " + std::string(r.pick(kEnShops)) + ".",
              "Noted: the " + item + " cost " + price + " euros.", "How much did the " + item + " cost?"};
    }
    case 1:
      return {person + " moved the " + topic + " meeting to " + month + " " + day + ".",
              "Got it, the " + topic + " meeting with " + person + " is now on " + month + " " + day + ".",
              "When is the " + topic + " meeting with " + person + "?"};
    case 2: {
      std::string nights = num(r, 2, 14);
      return {"We booked " + nights + " nights in " + place + " for " + month + ".",
              "Lovely: " + nights + " nights in " + place + " in " + month + ".",
              "How many nights did we book in " + place + "?"};
    }
    case 3: {
      // The question repeats the distance to say which run is meant, and leaves out the minutes it
      // asks for.
      std::string km = num(r, 3, 42), minutes = num(r, 15, 260);
      return {"This morning I ran " + km + " kilometres in " + minutes + " minutes along the river.",
              km + " km in " + minutes + " minutes is a solid pace.", "How long did my " + km + " km run take?"};
    }
    case 4: {
      std::string code = std::string(r.pick(kCodes)) + "-" + num(r, 10, 999);
      return {person + " is blocked on " + code + " until the " + topic + " is signed off.",
              "So " + code + " waits for the " + topic + " sign-off; " + person + " is blocked.",
              "Who is blocked on " + code + "?"};
    }
    // No further draw is needed: the person is the clue in the question and the topic is the
    // answer.
    case 5:
      return {"I promised " + person + " to send the " + topic + " draft by Monday.",
              "I'll remind you: the " + topic + " draft for " + person + " by Monday.",
              "What did I promise " + person + "?"};
    default: {
      std::string score = num(r, 40, 100);
      return {person + " scored " + score + " points in the " + place + " quiz night.",
              "Impressive, " + score + " points for " + person + " in " + place + ".",
              "How many points did " + person + " score?"};
    }
  }
}

// A single template with three draws. Its sentences have no spaces between words, so splitting on
// white space yields a whole sentence as one word.
Exchange cjk(Random& r) {
  const std::string place(r.pick(kCjkPlaces));
  const std::string item(r.pick(kCjkItems));
  const std::string price = num(r, 1000, 90000);
  return {"我们在" + place + "买了" + item + "，价格是" + price + "日元。", "记住了：" + place + "的" + item + "，" + price + "日元。",
          place + "的" + item + "多少钱？"};
}

// "G{session}:{turn}", the refs of the fixture set's form.
std::string turn_ref(size_t session, size_t turn) {
  std::string ref = "G";
  ref += std::to_string(session);
  ref += ':';
  ref += std::to_string(turn);
  return ref;
}

constexpr std::string_view kRecentQuestions[] = {"Где мы остановились?", "What did we just talk about?",
                                                 "Что было последним?"};

}  // namespace

// Works in two passes over one random stream: first the sessions, collecting one fact per
// exchange, then the queries drawn from those facts and sessions. As the queries come last,
// changing only spec.questions leaves the sessions as they were. spec.turns must be at least 1,
// because the second pass takes the last session.
ProbeInput make_conversations(const MakerSpec& spec) {
  Random r(spec.seed);
  ProbeInput out;
  // A question with the refs of the turns that answer it, kept apart from the sessions so that
  // queries can sample it.
  struct Asked {
    std::string question;
    std::vector<std::string> evidence;
  };
  std::vector<Asked> facts;
  // Sessions start on 2022-01-03 and spread over about two years whatever the size: a session
  // holds eight turns on average, so the mean gap is two years over turns / 8 sessions.
  TimePoint at = std::chrono::sys_days{std::chrono::year{2022} / 1 / 3} + std::chrono::hours{9};
  // In minutes. For 1000 turns the divisor is 1000 / 8 + 1 = 126, and 1051200 / 126 gives 8342, a
  // little under six days. The + 1 prevents a division by zero below eight turns, and the floor of
  // 2 keeps the gap drawn after each session at 1 minute or more, so time moves forward even in
  // huge stores.
  const int64_t mean_gap = std::max<int64_t>(2, 2 * 365 * 24 * 60 / static_cast<int64_t>(spec.turns / 8 + 1));
  size_t made = 0;
  // The turn count alone ends the loop. Each session adds at least one turn, because it has two or
  // more exchanges planned and starts only while turns are still wanted.
  for (size_t s = 0; made < spec.turns; ++s) {
    ProbeSession session;
    // The session's name has a small g and its turns' refs a capital one: session g1 holds G1:1,
    // G1:2 and so on.
    session.session = "g" + std::to_string(s + 1);
    session.time = utc_stamp(at);
    const size_t exchanges = static_cast<size_t>(r.between(2, 6));
    for (size_t e = 0; e < exchanges && made < spec.turns; ++e) {
      // One roll picks the language: 0 to 57 Russian (58%), 58 to 96 English (39%), 97 to 99 the
      // cjk template (3%).
      const unsigned roll = static_cast<unsigned>(r.between(0, 99));
      const bool in_russian = roll < 58;
      Exchange x = in_russian ? russian(r) : roll < 97 ? english(r) : cjk(r);
      // The same bound as in the choice above: cjk exchanges stay bare, since chatter has only
      // Russian and English words. The two bounds have to change together.
      if (roll < 97) {
        // User turns get chatter more often than answers, 70% against 30%. The question is left as
        // it is.
        x.user = with_chatter(r, std::move(x.user), in_russian, 70);
        x.assistant = with_chatter(r, std::move(x.assistant), in_russian, 30);
      }
      // User turns get odd numbers and answers even ones: e = 0 gives 1 and 2, e = 1 gives 3 and
      // 4. Numbering restarts in each session.
      const std::string base = turn_ref(s + 1, 2 * e + 1);
      const std::string answer = turn_ref(s + 1, 2 * e + 2);
      session.turns.push_back({base, "user", std::move(x.user)});
      ++made;
      std::vector<std::string> evidence{base};
      // The user's turn may have used up the last wanted turn. The answer is then dropped, and its
      // ref stays out of the evidence so that no query points at a turn that does not exist. With
      // spec.turns = 1 the store is G1:1 alone.
      if (made < spec.turns) {
        session.turns.push_back({answer, "assistant", std::move(x.assistant)});
        ++made;
        evidence.push_back(answer);
      }
      facts.push_back({std::move(x.question), std::move(evidence)});
    }
    out.sessions.push_back(std::move(session));
    // Draws from half to one and a half times the mean, so the average stays at mean_gap: for 8342
    // that is 4171 to 12513 minutes.
    at += std::chrono::minutes{r.between(mean_gap / 2, mean_gap + mean_gap / 2)};
  }

  // The time was also advanced after the final session, so every query is asked one gap after that
  // session's start.
  const std::string now = utc_stamp(at);
  // This reference, and those into facts below, stay valid because neither vector grows once the
  // queries begin.
  const ProbeSession& last = out.sessions.back();
  // The check on facts guards the remainders below, which divide by its size.
  for (size_t q = 0; q < spec.questions && !facts.empty(); ++q) {
    ProbeQuery query;
    query.id = "q" + std::to_string(q + 1);
    query.now = now;
    // The kinds of query by roll: 0 to 3 about the latest talk (4%), 4 to 11 about a date (8%), 12
    // to 17 a comparison (6%), and the remaining 82% a fact's own question.
    const unsigned roll = static_cast<unsigned>(r.between(0, 99));
    if (roll < 4) {
      query.text = std::string(r.pick(kRecentQuestions));
      std::vector<std::string> evidence;
      // The question names no particular fact, so every turn of the last session counts as
      // evidence.
      for (const auto& t : last.turns) evidence.push_back(t.ref);
      query.evidence = std::move(evidence);
    } else if (roll < 12) {
      // A date question about one session: its day written out in Russian.
      const ProbeSession& s = out.sessions[r.next() % out.sessions.size()];
      // Reads the date from fixed positions, which relies on utc_stamp beginning with YYYY-MM-DD.
      // From 2022-01-03 come 2022, 1 and 3, as std::stoi reads leading zeros in base ten, and the
      // text ends in "3 января 2022?".
      const int year = std::stoi(s.time.substr(0, 4));
      const int month = std::stoi(s.time.substr(5, 2));
      const int day = std::stoi(s.time.substr(8, 2));
      query.text = "Что мы обсуждали " + std::to_string(day) + " " + std::string(kRuMonths[month - 1]) + " " +
                   std::to_string(year) + "?";
      std::vector<std::string> evidence;
      for (const auto& t : s.turns) evidence.push_back(t.ref);
      query.evidence = std::move(evidence);
    } else if (roll < 18) {
      // A comparison of two things said.
      const Asked& a = facts[r.next() % facts.size()];
      // Drawn independently of the first, so both can land on the same fact, whose refs then
      // appear twice in the evidence.
      const Asked& b = facts[r.next() % facts.size()];
      // Takes a copy, so the stored question keeps its mark for later draws. Removing the final
      // ASCII question mark lets the two questions sit inside one sentence.
      auto bare = [](std::string q) {
        if (q.ends_with("?")) q.pop_back();
        return q;
      };
      query.text = "Что было раньше: " + bare(a.question) + " или " + bare(b.question) + "?";
      // Both facts are needed to compare them, so the evidence joins the refs of the two, starting
      // from a copy because facts are reused.
      std::vector<std::string> evidence = a.evidence;
      evidence.insert(evidence.end(), b.evidence.begin(), b.evidence.end());
      query.evidence = std::move(evidence);
    } else {
      const Asked& a = facts[r.next() % facts.size()];
      // Copied and not moved, since a later query may draw the same fact again.
      query.text = a.question;
      query.evidence = a.evidence;
    }
    out.queries.push_back(std::move(query));
  }
  return out;
}

}  // namespace tolva::probe

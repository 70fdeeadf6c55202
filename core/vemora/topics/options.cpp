// Reading the topic threads' tuning options.
#include "vemora/topics/options.h"

#include "vemora/recall_settings.h"

namespace tolva::vemora::topics {

double tau_from_env() { return env_float("VEMO_TOPIC_TAU", true).value_or(kDefaultTau); }

double reentry_from_env() { return env_float("VEMO_TOPIC_REENTRY", true).value_or(kDefaultReentry); }

}  // namespace tolva::vemora::topics

#include "driver/config.h"

namespace shotglaze {

// Until the configuration reader lands, both effects are off.
Result<Config> load_config() { return Config{}; }

}  // namespace shotglaze

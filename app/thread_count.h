// How many threads the `highlights` tool uses when the command line does not
// say.
#pragma once

namespace highlights::app {

// The CPUs this process may run on, from its affinity mask (so that under
// `taskset -c 0` it is 1); the machine's count where the mask cannot be read,
// and at least 1.
int DefaultThreadCount();

}  // namespace highlights::app

// Keeps the header-only helpers compiled with the library's warnings.
#include "src/event_sink.h"
#include "src/result.h"

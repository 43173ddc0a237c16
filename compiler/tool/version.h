// The version that `zelk --version` and `zelkc --version` print.
#pragma once

#define ZELK_VERSION "0.1.0"

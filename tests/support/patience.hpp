#pragma once
// The one limit of every wait for a condition in the native tests lives with the serial line's test kit,
// whose drivers build their tests without this tree (serial_line/testing/patience.hpp).
#include "serial_line/testing/patience.hpp"

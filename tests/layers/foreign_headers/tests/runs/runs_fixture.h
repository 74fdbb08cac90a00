// Planted: includes nothing foreign itself, but a fixture that does.
#pragma once
#include <vector>

#include "pkg/printer/spooler_fixture.h"

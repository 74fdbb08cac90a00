// Planted: two project headers deep.
#include "tests/runs/runs_fixture.h"

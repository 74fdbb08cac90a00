#pragma once
#include <string>  // a comment after the include

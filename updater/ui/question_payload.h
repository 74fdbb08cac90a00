// What a question of the install task names: the file of its delete or register action.
#pragma once

#include <string>

#include "updater/core/message_queue.h"

namespace brelvo {

// The LOCATION of the file action that a WMU_QUESTION carries: the action record (a
// `const CAction*` of the update description, which lives for the whole run, or a
// `std::shared_ptr<const CAction>`), or the location itself as text. Empty for anything else.
// The path comes in the platform's form (ToNativePath), as the question boxes show it: a
// description joins its own parts to the application's folder with "\".
std::string QuestionLocation(const ThreadMessage& message);

}  // namespace brelvo

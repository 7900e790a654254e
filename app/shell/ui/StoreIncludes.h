// The store's headers for the shell's windows. Qt defines "slots" as a
// keyword macro, which must not reach the store's headers (they are plain
// C++ and may use the word as a name); every header of these windows
// includes this one first.
#pragma once

#pragma push_macro("slots")
#undef slots
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "store/ManagedObjectContext.h"
#include "tasks/TaskFeedbackDataSource.h"
#pragma pop_macro("slots")

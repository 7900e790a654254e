// Runs the built pbxtool program the way the application starts it.
#include <gtest/gtest.h>

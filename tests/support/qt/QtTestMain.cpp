// The window test programs' entry (see WindowTestMain.h).
#include "support/qt/WindowTestMain.h"

int main(int argc, char** argv) {
    return Tarvelo::TestSupport::runWindowTests(argc, argv);
}

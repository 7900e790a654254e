// Every setting's compiled-in default, declared at start from one table, so
// that a value read by its name (a sentence naming the command to run) or
// listed among the declared names has its default before the area that owns
// it first runs.
#pragma once

namespace Tarvelo {

void registerEverySetting();

} // namespace Tarvelo

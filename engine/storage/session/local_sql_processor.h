// The SQL processor of the in-process engine. The SQL engine is not built yet, so this is only a
// declaration that reserves the name. Once the SQL engine's processor class exists, this becomes
// its subclass that adds nothing, and it moves up to the SQL engine's layer, since a class here
// may not derive from a class of a higher layer.
#pragma once

namespace vex {

class TVexLocalSQLProcessor;

}  // namespace vex

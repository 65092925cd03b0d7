#include "webapp/db/instrument_library.hpp"

#include "library/loader.hpp"
#include "webapp/db/backend_log.hpp"

namespace qv::db {

void loadInstrumentLibrary() { lib::instrumentLibrary().setLogger(&log_handler); }

}  // namespace qv::db

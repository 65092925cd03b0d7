#pragma once
// Loading the instrument library at start-up.

namespace qv::db {

// Loads the instrument library and registers the backend log's handler with it. Throws the
// error asking to reinstall the instrument software when the library cannot be loaded.
void loadInstrumentLibrary();

}  // namespace qv::db

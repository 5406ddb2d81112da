/*
 * Builds the backup text: loads requests and environments, blanks the request and attachment IDs,
 * then writes indented JSON. A failed load returns its error and no text.
 */
#include "store/backup.hpp"

#include "store/store.hpp"

namespace vantrel {

Expected<std::string> Store::backupBytes() {
  Archive archive;
  archive.Requests = TRY(library());
  archive.Environments = TRY(environments());
  for (Request& request : archive.Requests) clearIds(request);
  return toJson(archive, JsonLayout::Indented);
}

void clearIds(Request& request) {
  request.ID.clear();
  if (!request.Payload) return;
  if (request.Payload->Binary) request.Payload->Binary->ID.clear();
  // Both lists are optional, and so is the file of each row; absent ones are skipped.
  for (auto* rows : {&request.Payload->Form, &request.Payload->Multipart}) {
    if (!*rows) continue;
    for (FormField& row : **rows) {
      if (row.File) row.File->ID.clear();
    }
  }
}

}  // namespace vantrel

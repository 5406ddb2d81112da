#include "store/backup.hpp"

#include "store/store.hpp"

namespace vantrel {

Expected<std::string> Store::backupBytes() {
  Archive archive;
  archive.Requests = TRY(library());
  archive.Environments = TRY(environments());
  for (Request& request : archive.Requests) {
    request.ID.clear();
    if (!request.Payload) continue;
    if (request.Payload->Binary) request.Payload->Binary->ID.clear();
    for (auto* fields : {&request.Payload->Form, &request.Payload->Multipart}) {
      if (!*fields) continue;
      for (FormField& field : **fields) {
        if (field.File) field.File->ID.clear();
      }
    }
  }
  return toJson(archive, JsonLayout::Indented);
}

}  // namespace vantrel

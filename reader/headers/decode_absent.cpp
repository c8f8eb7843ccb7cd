// A build without GMime: no header fields are read (HeaderRequest refuses
// them), so none of the decoders is ever called.
#include "reader/headers/decode.h"

#include <stdexcept>

namespace xmbox::internal {

namespace {

[[noreturn]] void NotBuilt() { throw std::logic_error("header fields are not in this build"); }

}  // namespace

bool HeaderFieldsBuilt() { return false; }

void DecodeText(std::string_view, std::string *) { NotBuilt(); }
void DecodeAddresses(std::string_view, std::vector<Address> *) { NotBuilt(); }
void DecodeMessageId(std::string_view, std::string *) { NotBuilt(); }
void DecodeIdList(std::string_view, std::vector<std::string> *) { NotBuilt(); }
bool DecodeDate(std::string_view, ParsedDate *) { NotBuilt(); }

}  // namespace xmbox::internal

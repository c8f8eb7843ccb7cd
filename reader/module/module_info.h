// A module's own description: its information answers and its entry table
// as VwGetRtns fills it, as text lines; and last the compressed formats
// the library reads, with what they mean for offsets.
#ifndef XMBOX_READER_MODULE_MODULE_INFO_H
#define XMBOX_READER_MODULE_MODULE_INFO_H

#include "reader/module/host_io.h"

#include <string>

namespace xmbox::internal {

// Loads the module at path (empty: the default place) and writes its
// description to out. Throws Failure (XMBOX_MODULE, XMBOX_OUTPUT).
void DescribeModule(const std::string &path, WriteTarget out);

}  // namespace xmbox::internal

#endif  // XMBOX_READER_MODULE_MODULE_INFO_H

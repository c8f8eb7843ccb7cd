/* The module's host-facing header under the name it was first installed
 * as. Hosts include <xmbox/xmbox.h>; this one only forwards to it, so
 * that hosts written against the old name build unchanged. */
#include "xmbox/xmbox.h"

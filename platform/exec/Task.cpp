#include "platform/exec/Task.h"

#include <pthread.h>

namespace korvanto::task_detail {

void nameDetachedThread() { pthread_setname_np(pthread_self(), "korvanto.detach"); }

}  // namespace korvanto::task_detail

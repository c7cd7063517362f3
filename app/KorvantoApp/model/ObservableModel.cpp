#include "app/KorvantoApp/model/ObservableModel.h"

// The meta-object code of ObservableModel is generated from the header; nothing else lives here.

#pragma once
// Every agent message record. The session, host and sample messages live in
// SessionMessages.h; the others in one header per subject.

#include "SessionMessages.h"

// Agent message types declared outside SessionMessages.h, in table order. X(Struct)
#define PH_AGENT_RECORD_MESSAGES(X)

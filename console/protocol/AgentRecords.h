#pragma once
// Every agent message record. The session, host and sample messages live in
// SessionMessages.h; the others in one header per subject.

#include "AlertMessages.h"
#include "AppMessages.h"
#include "LogMessages.h"
#include "NetworkMessages.h"
#include "SessionMessages.h"
#include "SystemMessages.h"
#include "WorkloadMessages.h"

// Agent message types declared outside SessionMessages.h, in table order. X(Struct)
#define PH_AGENT_RECORD_MESSAGES(X)                                                                \
    X(LogsMessage) X(LogsStatsMessage) X(LogsTailMessage) X(AppLogMessage) X(ContainerLogsMessage) \
    X(FileLogsMessage) X(FileLogPreviewMessage) X(AppsMessage) X(AppStatsMessage)                  \
    X(ContainersMessage) X(ServicesMessage) X(CheckinsMessage) X(NetworkMessage)                   \
    X(LatencyMessage) X(SecurityMessage) X(SystemMessage) X(StorageMessage) X(DuMessage)           \
    X(AlertsMessage) X(UptimeMessage) X(AgentUpdateMessage) X(DevicesMessage) X(PairCodeMessage)

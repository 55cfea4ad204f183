/*
 * Runs the two store-level start-up repairs and writes each Error they return to the app log, with
 * a prefix per repair. Both return nothing, so a failure never stops the caller.
 */
#include "app/repair.h"

#include <fmt/format.h>

#include "log/log.h"
#include "store/repair.h"

namespace corvalen::app {

void repair_interrupted_meetings() {
  for (const Error& failure : store::repair_interrupted_meetings())
    log::log_line(fmt::format("복구 기록 실패: {}", failure.text()));
}

void make_meetings_private() {
  for (const Error& failure : store::make_meetings_private())
    log::log_line(fmt::format("폴더 권한 좁히기 실패: {}", failure.text()));
}

}  // namespace corvalen::app

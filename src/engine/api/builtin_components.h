// Registration of the managers of later subsystems with engine start-up. Called once, from
// qtxFillFunctionTable. Any thread.
#pragma once

namespace qtx::api {

void RegisterBuiltInComponents();

}  // namespace qtx::api

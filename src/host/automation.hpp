#pragma once
namespace kav::gtk {
class Host;
// Listens on $KAV_AUTOMATION_SOCKET when it is set (tests and benchmarks only).
void start_automation(Host& host);
}  // namespace kav::gtk

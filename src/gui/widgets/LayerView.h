#pragma once
// Placeholder: being built.

namespace orvo {}  // namespace orvo

// Placeholder: being built.
#include <QApplication>

#include "support/widget_tests.h"

int main(int argc, char** argv) { return orvo::testing::RunWidgetTests<QApplication>(argc, argv); }

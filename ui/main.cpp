#include "ui/startup.h"

int main(int argc, char** argv)
{
    return RunTarnock(argc, argv);
}

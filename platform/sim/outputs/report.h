// The report: the run summed up at its end as one JSON object, from the
// run's facts and the chips' counters.
#ifndef SIM_REPORT_H
#define SIM_REPORT_H

#include <stdio.h>

#include "observer_list.h"

// The report's writer on an open file.
Observer report_observer(FILE *f);

#endif

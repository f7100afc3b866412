"""Parallel runs: tasks spread over worker processes (`kvlrun -slave
ADDRESS`) through Dask's distributed scheduler; `ComparativeModel.make`
takes a `Job` to build its models in parallel."""

from korvanel.parallel.job import (Job, SchedulerAddressError, SchedulerHostError, SchedulerRefusedError,
                                   SchedulerTimeoutError, TaskError, find_kvlrun)

__all__ = ['Job', 'TaskError', 'find_kvlrun', 'SchedulerRefusedError', 'SchedulerTimeoutError', 'SchedulerHostError',
           'SchedulerAddressError']

# Prints the version of Korvanel and the run's job name.
# Run with: kvlrun version.py   (the output goes to version.log)
from korvanel import *

print("Korvanel version:", version())
print("Job name:", jobname())

# Independent half-float reference: numpy's float16 conversions of the inputs the C++ test wrote.
import sys

import numpy as np

inputs = np.fromfile(sys.argv[1], dtype=np.float32)
np.float32(inputs).astype(np.float16).view(np.uint16).tofile(sys.argv[2])
np.arange(65536, dtype=np.uint32).astype(np.uint16).view(np.float16).astype(np.float32).tofile(sys.argv[3])

// Disk-map access (stand-in). Implementation to come.

// Enclosure-services access (stand-in). Implementation to come.

# Install rules for documentation and the CPack package configuration.

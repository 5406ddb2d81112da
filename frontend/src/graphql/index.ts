// GraphQL in the page: reading a schema, suggestions at the cursor and
// their insertion, validation and operation names.
export * from "./schema";
export * from "./suggestions";

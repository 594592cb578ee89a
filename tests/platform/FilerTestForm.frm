object EmbeddedRoot: TTestRoot
  Title = 'Embedded '#200#232
  object Item: TTestItem
    Count = 3
    Link = Item
  end
end
